#pragma once

#include "DSP/Processor.h"
#include "DSP/Kernels/Common/KernelTypes.h"

#include <QList>
#include <QMap>

class Track;

// The layer between the processor base and the processors that call the
// numerical kernels: it turns track ranges into kernel arrays and kernel
// results back into tracks, one chunk of the driving track at a time, and
// holds the magnetometer operations and the kernel operations the leaf
// processors share. Never created by itself.
class KernelProcessor : public Processor
{
    Q_OBJECT

public:
    KernelProcessor();
    ~KernelProcessor() override;

    // ---- array utilities (the caller owns every array made here) ----------
    void emxInit_real_T(emxArray_real_T** pEmxArray, int numDimensions);
    emxArray_real_T* createKernelDoubleArray(int numDimensions, const int* size);
    double argInit_real_T();
    void argInit_3x1_real_T(double result[3]);
    void argInit_3x3_real_T(double result[9]);
    emxArray_real_T* initKernelDoubleArray(int n);
    // Elements a kernel result holds (the product of its extents), never
    // more than its buffer.
    static int extentOf(const emxArray_real_T* a);
    emxArray_real_T* fillKernelArrayWithSamples(const QList<quint32>* samples);
    emxArray_real_T* fillKernelArrayWithSamples(const QList<double>* samples);
    emxArray_real_T* fillKernelArrayWithSamplesNew(QList<quint32> samples);
    emxArray_real_T* fillKernelArrayWithSamplesNew(QList<double> samples);
    // The sample numbers (returnT) or values of the track over the range;
    // releases that one track's range, which the caller requested before.
    emxArray_real_T* fillKernelArrayFromTrack(const QMap<unsigned long long, Track*>& sourceTracks,
                                              unsigned long long deviceSerial, quint64 trackId, quint32 minSample,
                                              quint32 maxSample, bool returnT);

    // ---- magnetometer ------------------------------------------------------------
    bool magnetoMeterCalibration(quint64 DeviceSerial);
    bool magnetoMeterCompensationDynamic(quint64 DeviceSerial);
    bool magnetoMeterCompensation(quint64 DeviceSerial);

    // ---- kernel operations --------------------------------------------------------
    bool calculateGCT(quint64 DeviceSerial);
    bool calculateGaitAnalysis(quint64 DeviceSerial);
    bool calculateSpeedDeca(quint64 DeviceSerial);
    bool detectSprints(quint64 DeviceSerial);
    bool countTagTypes(quint64 DeviceSerial);

private:
    bool groundContact(quint64 DeviceSerial, const char* startMessage, const QString& callerName);
};
