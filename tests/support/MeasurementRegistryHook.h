#pragma once

#include <QMap>
#include <QObject>
#include <QPair>

class Measurement;
class ParseDataStream;
class ParseHeader;
class TrackList;

// Test stand-in for the measurement registry that answers a measurement
// header (the measurement controller does it in the program): the base
// frequency sets the measurement's rate, every definition with a width adds
// the track to the device's track list (the list then announced through
// DeviceTrackListChanged), and the device's list is marked complete.
//
// It also serves the lookups the parsers need while the measurement
// controller, the UWB player kits and the device registry are elsewhere:
// measurement by id, tag id -> tag serial, and firmware revision by serial.
// One hook at a time; the lookups are unset again when it goes.
namespace quelto::test {

class MeasurementRegistryHook : public QObject
{
    Q_OBJECT
public:
    MeasurementRegistryHook();
    ~MeasurementRegistryHook() override;

    // Host measurements the lookups and the header answers know (not owned).
    void addMeasurement(Measurement* measurement);
    void removeMeasurement(quint64 measurementId);
    Measurement* measurement(quint64 measurementId) const;

    // The tag with that UWB address in the measurement's player kits.
    void setTag(quint64 measurementId, quint8 tagId, quint64 tagSerial);
    // Firmware revision (YYMMDDHHMMSS) of a device; 0 when not set.
    void setFirmwareRevision(quint64 deviceSerial, quint64 revision);

    // The header's three signals to this registry.
    void watch(ParseHeader* header);
    // This registry's announcements and the header's track order to a
    // packet parser, as the live and upload workflows wire them.
    void feed(ParseHeader* header, ParseDataStream* parser);

    int completeCount = 0;

public slots:
    void BaseFrequencyFound(qulonglong deviceSerial, qulonglong MeasurementID, ushort baseFrequency);
    void DeviceTrackFound(qulonglong deviceSerial, qulonglong MeasurementID, ushort trackID, uchar dataWidth,
                          ushort downSampling, uchar configIndex);
    void trackListComplete(qulonglong deviceSerial, qulonglong MeasurementID);

signals:
    void DeviceTrackListChanged(quint64 deviceSerial, quint64 measurementId, TrackList* trackList);

private:
    static Measurement* lookupMeasurement(quint64 measurementId);
    static quint64 lookupTag(Measurement* measurement, quint8 tagId);
    static quint64 lookupRevision(quint64 deviceSerial);

    QMap<quint64, Measurement*> measurements;
    QMap<QPair<quint64, quint8>, quint64> tags;
    QMap<quint64, quint64> revisions;
};

} // namespace quelto::test
