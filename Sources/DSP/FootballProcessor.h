#pragma once

#include "DSP/KernelProcessor.h"

#include <QList>

class DecaKit;

// The football chains of a FALDRIN measurement, chosen by the attribute
// "ProcessorId": a ball-contact index per shin sensor from its compensated
// magnetometer magnitude (or the running-speed estimate), the merge of every
// player kit's contacts into one track numbered like the UWB positions, and
// the pass step, which only logs the pass kernel's table.
class FootballProcessor : public KernelProcessor
{
    Q_OBJECT

public:
    // Index values strictly above this count as a ball contact.
    static constexpr double kContactThreshold = 20.0;
    // Leg codes of the merged contacts.
    static constexpr double kLegCodeOther = 0.0;
    static constexpr double kLegCodeLeft = 1.0;
    static constexpr double kLegCodeRight = 2.0;

    FootballProcessor();
    ~FootballProcessor() override;

public slots:
    void startProcessing() override;
    void initProcessing() override;

public:
    QString SetupIdentifier() override;
    QString AppIdentifier() override;
    QList<quint64> getDevicesToProcess() override;

    bool calcBallContactOnlyMag(quint64 DeviceSerial);
    bool calcBallContact(quint64 DeviceSerial);
    bool unifyBallContacts();
    bool detectPasses(quint64 DeviceSerial);
    double playerCodeFromSerial(quint64 DeviceSerial);
    // New arrays of the pass kernel's type, all elements 0.0; the caller
    // destroys them with the pass kernel's DestroyArray_real_TDetectPasses.
    emxArray_real_T* argInit_Unboundedx2_real_T();
    emxArray_real_T* argInit_Unboundedx4_real_T();

    // The leg code of a body position (QueltoteDevice::HumanPosition).
    static double legCode(quint8 bodyPosition);
    // A UWB sequence number from a DW1000_TOA sample: only a sample of
    // exactly three components whose third is a whole-number range value
    // (finite, 0 .. 4294967295 after truncation) gives one.
    static bool sequenceFromToa(const QList<double>& toaSample, quint32* sequence);

private:
    // The player kits of the measurement, in the order of its kit ids.
    QList<DecaKit*> playerKits() const;
    // The index of one sensor; `full` adds the earth angle and the
    // running-speed estimate as inputs.
    bool ballContactIndex(quint64 DeviceSerial, bool full);
    // An existing track of a device, without making a list for it.
    Track* existingTrack(quint64 deviceSerial, Track::TrackIDs trackId) const;
};
