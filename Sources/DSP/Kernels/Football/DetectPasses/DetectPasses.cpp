#include "DSP/Kernels/Football/DetectPasses/DetectPasses.h"

#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/Football/DetectPasses/str2doubleText.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace {
constexpr int32_T kPassColumns = 12;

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

// Decimal digits of a team id, last digit first and placed in front; as
// long as the id needs (an id of 1e300 has 301 digits). A value of 0 or
// less, or one that is not finite, has no digits.
std::string decimalText(real_T value)
{
    std::string reversed;
    if (!std::isfinite(value))
        return reversed;
    while (value > 0.0) {
        const real_T digit = std::fmod(value, 10.0); // 0 <= digit < 10
        reversed += static_cast<char>('0' + static_cast<int>(digit));
        value = (value - digit) / 10.0;
    }
    std::reverse(reversed.begin(), reversed.end());
    return reversed;
}

void fillPassTable(emxArray_real_T* Passes, int32_T rows)
{
    resizeTable(Passes, rows, kPassColumns);
    const int32_T count = rows * kPassColumns;
    std::fill(Passes->data, Passes->data + count, 0.0);
    // Fixed numbering over the first ten rows; with fewer rows a later visit
    // of a position overwrites an earlier one.
    real_T v = 0.0;
    for (int32_T i = 0; i < 10; ++i) {
        for (int32_T j = 0; j < kPassColumns; ++j) {
            const int32_T position = i + rows * j;
            if (position < count)
                Passes->data[position] = v;
            v += 1.0;
        }
    }
}
} // namespace

void DetectPasses(Array_real_TDetectPassesDetectP* BC, const Array_real_TDetectPassesDetectP* teams_ID,
                  real_T /*unused*/, Array_real_TDetectPassesDetectP* Passes)
{
    // Without a second column there are no contact codes to read.
    if (BC->numDimensions < 2 || BC->size[1] < 2 || BC->size[0] <= 0) {
        fillPassTable(Passes, 0);
        return;
    }

    // Drop the rows whose contact code is 0, in place and keeping the order.
    // The codes are read first: compacting the later columns overwrites them.
    const int32_T rowsIn = BC->size[0];
    const int32_T columns = numel(BC) / rowsIn;
    std::vector<boolean_T> keep(static_cast<size_t>(rowsIn));
    int32_T r = 0;
    for (int32_T i = 0; i < rowsIn; ++i) {
        keep[i] = BC->data[rowsIn + i] != 0.0;
        r += keep[i];
    }
    if (r != rowsIn) {
        // Every element moves to an offset no higher than its old one.
        for (int32_T j = 0; j < columns; ++j) {
            int32_T row = 0;
            for (int32_T i = 0; i < rowsIn; ++i) {
                if (keep[i])
                    BC->data[row++ + r * j] = BC->data[i + rowsIn * j];
            }
        }
        const int32_T oldNumel = rowsIn * columns;
        BC->size[0] = r;
        emxEnsureCapacity(BC, oldNumel, static_cast<int32_T>(sizeof(real_T)));
    }

    // Player codes: each team id followed by 01 and by 02 (one per leg).
    const int32_T nTeams = numel(teams_ID);
    for (int32_T k = 0; k < nTeams; ++k) {
        const real_T id = teams_ID->data[k];
        if (id == 0.0)
            continue;
        const std::string text = decimalText(id);
        const std::string leg1 = text + "01";
        const std::string leg2 = text + "02";
        (void)str2doubleText(leg1.data(), static_cast<int32_T>(leg1.size()));
        (void)str2doubleText(leg2.data(), static_cast<int32_T>(leg2.size()));
    }

    fillPassTable(Passes, r == 0 ? 0 : (r <= 4 ? 4 : r));
}

void DetectPasses_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void DetectPasses_terminate()
{
}

Array_real_TDetectPassesDetectP* CreateND_real_TDetectPasses(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TDetectPassesDetectP* Create_real_TDetectPasses(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TDetectPassesDetectP* CreateWrapperND_real_TDetectPasses(real_T* data, int32_T numDimensions,
                                                                    const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TDetectPassesDetectP* CreateWrapper_real_TDetectPasses(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TDetectPasses(Array_real_TDetectPassesDetectP** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TDetectPasses(Array_real_TDetectPassesDetectP* emxArray)
{
    emxDestroy(emxArray);
}
