#pragma once

#include "Controller/SetupController.h"

class KolmKit;

// KOLM: running kits of a left and a right foot sensor, all on fixed
// settings. The recording starts once every set-up request has been answered.
class SetupControllerKolm : public SetupController
{
    Q_OBJECT
public:
    using SetupController::SetupController;

    static constexpr quint32 LeftColor = 0x00FF22;
    static constexpr quint32 RightColor = 0xFF00FF;
    static constexpr quint64 KolmFeatures = 0x40083C02ULL;

    void SetupKolmDevice(Measurement* measurement, KolmKit* kit, quint64 serial, bool recordRawData);

public slots:
    void setupKolm(Measurement* measurement, QString runNumber, QString runDescription, bool rawData);

protected:
    void setupFailedHook() override;

private slots:
    void startKolm();
};
