/*
 * Reads a setting as text and accepts it only as a whole number above zero; the timer variant
 * merely supplies the wording of the warning.
 */
#include "TimerPeriodSetting.h"

#include "Helper.h"

#include <QDebug>
#include <QVariant>

int positiveIntSetting(const QString& key, int defaultValue, const char* what, const char* unit)
{
    const QVariant value = Helper::getInstance()->getSetting(key);
    if (!value.isValid())
        return defaultValue;
    bool ok = false;
    // " 250 " is taken as 250, while "2.5", "abc" and a number too large for int clear ok and lead
    // to the default.
    const int number = value.toString().trimmed().toInt(&ok);
    if (ok && number > 0)
        return number;
    qWarning().noquote().nospace() << "Setting " << key << " is no usable " << what << " (\"" << value.toString()
                                   << "\"), using " << defaultValue << unit;
    return defaultValue;
}

int timerPeriodSetting(const QString& key, int defaultMs)
{
    return positiveIntSetting(key, defaultMs, "timer period", " ms");
}
