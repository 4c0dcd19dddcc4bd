#include "TimerPeriodSetting.h"

#include "Helper.h"

#include <QDebug>
#include <QVariant>

int timerPeriodSetting(const QString& key, int defaultMs)
{
    const QVariant value = Helper::getInstance()->getSetting(key);
    if (!value.isValid())
        return defaultMs;
    bool ok = false;
    const int period = value.toString().trimmed().toInt(&ok);
    if (ok && period > 0)
        return period;
    qWarning().noquote().nospace() << "Setting " << key << " is no usable timer period (\"" << value.toString()
                                   << "\"), using " << defaultMs << " ms";
    return defaultMs;
}
