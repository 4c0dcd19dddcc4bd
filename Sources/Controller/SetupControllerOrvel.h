#pragma once

#include "Controller/SetupController.h"

// ORVEL: raw recording with freely chosen sensors and frequency. The
// recording starts once every set-up request has been answered.
class SetupControllerOrvel : public SetupController
{
    Q_OBJECT
public:
    using SetupController::SetupController;

    // What the device is told for a requested frequency.
    struct SamplingPlan
    {
        int baseFrequency = 0;
        quint16 imuDownsampling = 0;
        quint16 magDownsampling = 0;
        quint8 configIndex = 0;
    };
    static SamplingPlan samplingPlan(quint16 frequency, bool highSensitivity, bool use6xQuats, bool use9xQuats);
    static quint64 featureWord(quint64 currentFeatures, bool ledsDisabled, bool doSync);

    Q_INVOKABLE QString setupOrvel(Measurement* measurement, bool useAccel, bool useGyr, bool useMag, bool use6xQuats,
                                   bool use9xQuats, bool usePress, bool useTemp, bool highSensitivity, bool wipeDevice,
                                   bool doSync, bool ledsDisabled, quint16 frequency);

protected:
    void setupFailedHook() override;

private slots:
    void startOrvel();
};
