/*
 * Holds the four values of one processing request: the constructor stores them as given, and the
 * getters and setters read or replace them one by one, without range checks or locking, so a job
 * used from several threads has to be guarded by its holder.
 */
#include "DSP/ProcessorJob.h"

ProcessorJob::ProcessorJob(unsigned long long measurementId, unsigned long long deviceSerial,
                           unsigned short processorID, bool liveMode)
    : measurementId(measurementId)
    , processorID(processorID)
    , deviceSerial(deviceSerial)
    , liveMode(liveMode)
{
}

quint64 ProcessorJob::getMeasurementId() const
{
    return measurementId;
}

quint16 ProcessorJob::getProcessorID() const
{
    return processorID;
}

quint64 ProcessorJob::getDeviceSerial() const
{
    return deviceSerial;
}

bool ProcessorJob::getLiveMode() const
{
    return liveMode;
}

void ProcessorJob::setMeasurementId(const quint64& value)
{
    measurementId = value;
}

void ProcessorJob::setProcessorID(const quint16& value)
{
    processorID = value;
}

void ProcessorJob::setDeviceSerial(const quint64& value)
{
    deviceSerial = value;
}

void ProcessorJob::setLiveMode(bool value)
{
    liveMode = value;
}
