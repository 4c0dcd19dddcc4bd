#pragma once

#include <QtGlobal>

// One queued processing request of the processor controller: which
// processor runs over which measurement, for one device or all of them
// (serial 0), and whether it runs live.
class ProcessorJob
{
public:
    // Note the order: measurement, device, processor, live flag.
    ProcessorJob(unsigned long long measurementId, unsigned long long deviceSerial, unsigned short processorID,
                 bool liveMode);

    quint64 getMeasurementId() const;
    quint16 getProcessorID() const;
    quint64 getDeviceSerial() const;
    bool getLiveMode() const;

    void setMeasurementId(const quint64& value);
    void setProcessorID(const quint16& value);
    void setDeviceSerial(const quint64& value);
    void setLiveMode(bool value);

private:
    quint64 measurementId = 0;
    quint16 processorID = 0;
    quint64 deviceSerial = 0;
    bool liveMode = false;
};
