/*
 * Computes the ball-contact index by handing the magnitude record to ballDetectOnlyMag, and puts
 * the shared array helpers under this kernel's own names; it holds no arithmetic or state of its
 * own.
 */
#include "DSP/Kernels/Football/BallDetection/ballDetect.h"

#include "DSP/Kernels/Common/KernelCommon.h"
#include "DSP/Kernels/Football/BallDetectionOnlyMag/ballDetectOnlyMag.h"

// Both kernels' array typedefs alias emxArray_real_T, so the pointers pass through without
// conversion and the results land directly in the caller's records. With sumWidth 1 and magnitudes
// 1, 4, 2 the changes are 0, 3, 2 and the index is 0, 3, 5. A negative or fractional sumWidth
// empties ballpossession, yet samplesOut is still filled.
void ballDetect(const Array_real_TballDetectballDetec* samplesIn,
                const Array_real_TballDetectballDetec* /*unusedArray1*/, const Array_real_TballDetectballDetec* mag,
                const Array_real_TballDetectballDetec* /*unusedArray2*/, real_T unused, real_T sumWidth,
                Array_real_TballDetectballDetec* samplesOut, Array_real_TballDetectballDetec* ballpossession)
{
    // The records share one layout, and the index is the same computation.
    ballDetectOnlyMag(samplesIn, mag, unused, sumWidth, samplesOut, ballpossession);
}

void ballDetect_initialize()
{
    rt_InitInfAndNaN(sizeof(real_T));
}

void ballDetect_terminate()
{
}

Array_real_TballDetectballDetec* CreateND_real_TballDetect(int32_T numDimensions, const int32_T* size)
{
    return emxCreateND<real_T>(numDimensions, size);
}

Array_real_TballDetectballDetec* Create_real_TballDetect(int32_T rows, int32_T cols)
{
    return emxCreate<real_T>(rows, cols);
}

Array_real_TballDetectballDetec* CreateWrapperND_real_TballDetect(real_T* data, int32_T numDimensions,
                                                                  const int32_T* size)
{
    return emxCreateWrapperND<real_T>(data, numDimensions, size);
}

Array_real_TballDetectballDetec* CreateWrapper_real_TballDetect(real_T* data, int32_T rows, int32_T cols)
{
    return emxCreateWrapper<real_T>(data, rows, cols);
}

void InitArray_real_TballDetect(Array_real_TballDetectballDetec** pEmxArray, int32_T numDimensions)
{
    emxInit(pEmxArray, numDimensions);
}

void DestroyArray_real_TballDetect(Array_real_TballDetectballDetec* emxArray)
{
    emxDestroy(emxArray);
}
