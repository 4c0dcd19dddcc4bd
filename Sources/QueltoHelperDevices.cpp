// QueltoHelper: the device lookups by serial. They run on any thread (pool
// tasks, the link worker, parse threads); the devices model answers them
// under its list lock.
#include "QueltoHelper.h"

#include "Datalayer/DevicesModel.h"

namespace {
constexpr quint64 kMobileDeviceSerial = 336699;
constexpr int kRevisionDigits = 12;
} // namespace

QString QueltoHelper::getDeviceLabel(quint64 deviceSerial)
{
    QString label;
    DevicesModel* model = devModel.load();
    if (model != nullptr && model->getLabelAndFirmwareBySerial(deviceSerial, &label, nullptr))
        return label;
    return QString::number(deviceSerial, 16);
}

QString QueltoHelper::getDeviceLabelBySerialString(const QString& serial)
{
    // Text that is not hexadecimal reads as serial 0.
    return getDeviceLabel(quint64FromHexString(serial));
}

QString QueltoHelper::getDeviceFw(quint64 deviceSerial)
{
    QString firmware;
    DevicesModel* model = devModel.load();
    if (model != nullptr && model->getLabelAndFirmwareBySerial(deviceSerial, nullptr, &firmware))
        return firmware;
    return QStringLiteral("DEVICE_OFFLINE");
}

quint64 QueltoHelper::getDeviceFwRevision(quint64 deviceSerial)
{
    const QString digits = getDeviceFw(deviceSerial).left(kRevisionDigits);
    for (const QChar c : digits) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return 0;
    }
    return quint64FromDecString(digits);
}

quint64 QueltoHelper::getMobileDeviceSerial()
{
    return kMobileDeviceSerial;
}

QString QueltoHelper::getMobileDeviceSerialString()
{
    return QString::number(kMobileDeviceSerial, 16);
}
